# An SSH key is imported by its ID (listed by GET /v1/ssh-keys).
terraform import kalvora_ssh_key.laptop 12
