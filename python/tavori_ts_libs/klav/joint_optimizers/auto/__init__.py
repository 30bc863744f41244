"""Auto (klav.joint_optimizers)."""
