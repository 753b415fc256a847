# The project backup default has no ID: the project is the one of the token.
# Import it with the word "project".
terraform import kalvora_project_backup_policy.default project
