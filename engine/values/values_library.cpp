// The values library; its decoders live in files of their own.
