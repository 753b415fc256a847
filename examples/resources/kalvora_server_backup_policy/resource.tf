# Backups twice a day on weekdays. Enabling backups is billed per server.
resource "kalvora_server_backup_policy" "web" {
  server_id = kalvora_server.web.id
  enabled   = true
  days      = ["mon", "tue", "wed", "thu", "fri"]
  times     = ["03:00", "15:00"]
}

# One run a night at 01:30, on the days the server already has.
resource "kalvora_server_backup_policy" "db" {
  server_id = kalvora_server.db.id
  enabled   = true
  hour      = 1
  minute    = 30
}
