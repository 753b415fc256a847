# The main example: an SSH key in the account pool and a walk through the
# catalogue (server types, images, prices and hosts). The token and the API
# address come from KALVORA_TOKEN and KALVORA_ENDPOINT.
terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

provider "kalvora" {}

variable "ssh_public_key" {
  description = "The public half of the key to add to the pool (the contents of a .pub file)."
  type        = string
  default     = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g example@workstation"
}

resource "kalvora_ssh_key" "workstation" {
  name       = "example@workstation"
  public_key = var.ssh_public_key
}

data "kalvora_server_types" "all" {}

locals {
  first_type = data.kalvora_server_types.all.server_types[0]
  gpu_types  = [for t in data.kalvora_server_types.all.server_types : t if t.gpu]
}

# Looked up by name in lower case: the comparison ignores case and the
# result carries the platform's spelling.
data "kalvora_server_type" "first" {
  name = lower(local.first_type.name)
}

data "kalvora_images" "os" {
  server_type_id = data.kalvora_server_type.first.id
  type           = "os"
}

data "kalvora_image" "first_os" {
  server_type_id = data.kalvora_server_type.first.id
  id             = data.kalvora_images.os.images[0].id
}

data "kalvora_server_type_pricing" "first" {
  server_type_id = data.kalvora_server_type.first.id
}

# Hosts are named only on some types; ask the first GPU type, if there is one.
data "kalvora_server_type_hosts" "gpu" {
  count          = length(local.gpu_types) > 0 ? 1 : 0
  server_type_id = local.gpu_types[0].id
}

output "ssh_key_id" {
  value = kalvora_ssh_key.workstation.id
}

output "server_types" {
  value = { for t in data.kalvora_server_types.all.server_types : t.name => t.pricing_mode }
}

output "first_type" {
  value = "${data.kalvora_server_type.first.name} (id ${data.kalvora_server_type.first.id}, ${data.kalvora_server_type.first.pricing_mode})"
}

output "os_images" {
  value = [for i in data.kalvora_images.os.images : i.name]
}

output "first_os_image" {
  value = {
    id         = data.kalvora_image.first_os.id
    name       = data.kalvora_image.first_os.name
    admin_user = data.kalvora_image.first_os.admin_user
  }
}

output "pricing_mode" {
  value = data.kalvora_server_type_pricing.first.pricing_mode
}

output "plans" {
  value = [for p in data.kalvora_server_type_pricing.first.plans : "${p.name}: ${p.cores} cores, ${p.memory_gb} GB, ${p.price}/month"]
}

output "gpu_hosts" {
  value = length(data.kalvora_server_type_hosts.gpu) > 0 ? [for h in data.kalvora_server_type_hosts.gpu[0].hosts : h.name] : []
}
