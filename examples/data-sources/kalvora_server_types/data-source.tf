data "kalvora_server_types" "all" {}

output "server_type_names" {
  value = [for t in data.kalvora_server_types.all.server_types : t.name]
}
