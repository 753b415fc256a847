resource "kalvora_network" "backend" {
  name = "backend"
  cidr = "10.10.0.0/24"

  # Every network operation is rolled out across all locations of the
  # project and takes about two minutes.
  timeouts {
    create = "30m"
  }
}

output "backend_network_id" {
  value = kalvora_network.backend.id
}
