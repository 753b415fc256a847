terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# The token is read from KALVORA_TOKEN.
provider "kalvora" {}
