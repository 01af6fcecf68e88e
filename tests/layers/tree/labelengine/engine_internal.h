// An internal header of the engine.
