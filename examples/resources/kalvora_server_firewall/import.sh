# The firewall is imported by its server's ID.
terraform import kalvora_server_firewall.web 10867
