variable "ssh_public_key" {
  description = "The public half of the key to log in with (the contents of a .pub file)."
  type        = string
  default     = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"
}

variable "office_network" {
  description = "The addresses SSH is let in from."
  type        = string
  default     = "198.51.100.0/24"
}
