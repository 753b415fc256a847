# A private network is imported by its ID (listed by GET /v1/networks).
terraform import kalvora_network.backend 8001
