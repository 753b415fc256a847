# A key is imported as <project ID>,<key ID> (the key ids are in GET /v1/projects/{id}/tokens).
# The secret is not shown again: it stays empty after an import.
terraform import kalvora_project_token.pipeline 4211,815
