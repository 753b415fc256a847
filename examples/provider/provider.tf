terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# The token is read from KALVORA_TOKEN when it is not set here.
provider "kalvora" {}

# An account key working inside one Virtual Data Center project.
provider "kalvora" {
  alias      = "vdc"
  project_id = 4211
}
