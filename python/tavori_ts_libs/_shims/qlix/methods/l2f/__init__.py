"""L2F (learning-to-forecast) forecasters."""
