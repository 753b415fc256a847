# A public address is imported by its ID (listed by GET /v1/ips).
terraform import kalvora_ip.web 5012
