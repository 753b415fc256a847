# Which hosts of a GPU type would take a server with two A100 cards and 64 GB.
data "kalvora_server_type_hosts" "a100" {
  server_type_id = 4
  gpu_model      = "a100"
  gpus           = 2
  memory_mb      = 65536
}

output "fitting_hosts" {
  value = [for h in data.kalvora_server_type_hosts.a100.hosts : h.name if h.fits == true]
}
