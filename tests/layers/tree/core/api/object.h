// The object's header, included from below by the rows that break the layers.
