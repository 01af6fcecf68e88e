// The configuration.
