// TFlashPro
