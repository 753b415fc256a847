# No backups by default for the servers of the provider's project; servers
# that need them get a kalvora_server_backup_policy of their own.
resource "kalvora_project_backup_policy" "default" {
  enabled = false
}
