// Types of the DER library.
