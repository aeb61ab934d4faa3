// The scripts library; its decoders live in files of their own.
