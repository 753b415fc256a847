terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# The token and the API address come from KALVORA_TOKEN and KALVORA_ENDPOINT.
provider "kalvora" {}
