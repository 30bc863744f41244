"""Cv (klav.joint_optimizers)."""
