// The label record.
