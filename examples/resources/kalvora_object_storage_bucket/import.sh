# A bucket is imported by its name (names with dots are accepted here).
terraform import kalvora_object_storage_bucket.logs acme-logs
