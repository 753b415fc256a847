# The tunnel is imported by the router's server ID.
terraform import kalvora_router_openvpn.vpn 11102
