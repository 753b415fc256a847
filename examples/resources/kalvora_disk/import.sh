# A data disk is imported by "<server ID>,<slot name>" (slots are listed by
# GET /v1/servers/{id}/disks; scsi0 is the system disk and is not managed here).
terraform import kalvora_disk.data 10867,scsi1
