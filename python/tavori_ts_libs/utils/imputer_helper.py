"""Place of the imputation helpers shared by the engine forecasters.

The engine forecaster imports this module when it loads; it defines nothing
yet, since the engine models fill gaps in their times themselves.
"""
