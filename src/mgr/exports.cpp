// Placeholder: the entry point lands with the request routing.
