# A router rule is imported by the router's server ID and the rule number.
terraform import kalvora_router_firewall_rule.ssh_to_bastion 11102,2100
