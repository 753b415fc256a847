# Needs an account key (client area, API tokens, Account keys).
resource "kalvora_project" "shop" {
  name   = "Shop production"
  labels = ["shop", "prod"]
}

output "shop_project_id" {
  value = kalvora_project.shop.id
}
