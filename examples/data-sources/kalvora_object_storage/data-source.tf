data "kalvora_object_storage" "this" {
  provider = kalvora.s3
}

output "s3_endpoint" {
  value = data.kalvora_object_storage.this.endpoint
}

output "bucket_sizes" {
  value = { for b in data.kalvora_object_storage.this.buckets : b.name => b.size_bytes }
}
