# A card is imported by its server's ID and its slot name (listed by
# GET /v1/servers/{id}/network-interfaces).
terraform import kalvora_network_interface.backend 10867,net1
