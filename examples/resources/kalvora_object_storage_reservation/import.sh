# The reservation has no identifier: the project is set by the token.
terraform import kalvora_object_storage_reservation.this project
