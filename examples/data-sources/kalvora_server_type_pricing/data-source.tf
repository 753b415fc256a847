data "kalvora_server_type_pricing" "plans" {
  server_type_id = 2
}

output "plans" {
  value = { for p in data.kalvora_server_type_pricing.plans.plans : p.name => p.price }
}

output "metered" {
  value = data.kalvora_server_type_pricing.plans.metered
}
