# A device is imported by "<router server ID>,<device ID>"; the device IDs
# are listed by GET /v1/servers/<router server ID>/router/openvpn/devices.
# The platform returns the profile only once, so an imported device has none.
terraform import kalvora_router_openvpn_device.laptop 11102,dev1
