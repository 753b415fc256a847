data "kalvora_images" "os" {
  server_type_id = 1
  type           = "os"
}

output "os_image_ids" {
  value = [for i in data.kalvora_images.os.images : i.id]
}
