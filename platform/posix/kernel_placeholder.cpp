// placeholder so that the runtime links before its areas land
