"""Small stand-in for TensorFlow's Keras, used only when TensorFlow is not installed.

It offers a dense linear model (`engine.Model`) whose type text names
"keras.engine" like a real Keras model, an SGD optimizer with state
(`engine.SGD`), `models.clone_model` and an HDF5 round trip
(`engine.Model.save`, `models.load_model`).  It is reachable only under
`tavori_ts_libs._compat.keras`, never as `tensorflow` or `keras`.
"""
