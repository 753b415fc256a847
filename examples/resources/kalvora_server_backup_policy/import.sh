# A server backup policy is imported by the server's ID.
terraform import kalvora_server_backup_policy.web 1234
