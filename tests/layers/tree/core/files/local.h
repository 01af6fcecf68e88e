// A header of files' own.
