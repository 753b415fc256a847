# A device is imported by "<router server ID>,<device ID>"; the device IDs
# are listed by GET /v1/servers/<router server ID>/router/wireguard/devices.
terraform import kalvora_router_wireguard_device.laptop 11102,dev1
