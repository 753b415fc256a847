# An access key is imported by its access key ID; the secret stays empty.
terraform import kalvora_object_storage_access_key.ci KV0123456789ABCDEFGH
