// TC509Pro
