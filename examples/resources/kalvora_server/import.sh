# A server is imported by its ID (the client area and GET /v1/servers show it).
terraform import kalvora_server.web 10867
