# Raising reserved_tb orders storage at once and can never be undone: read the
# plan before you approve it.
resource "kalvora_object_storage_reservation" "this" {
  provider    = kalvora.s3
  reserved_tb = 2
}
