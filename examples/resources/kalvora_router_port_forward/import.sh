# A port forward is imported by the router's server ID and the forward number.
terraform import kalvora_router_port_forward.bastion_ssh 11102,2000
