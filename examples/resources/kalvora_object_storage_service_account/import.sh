# A service account is imported by its name; the secret stays empty.
terraform import kalvora_object_storage_service_account.uploader uploader
