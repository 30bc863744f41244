"""Utils (klav.joint_optimizers)."""
