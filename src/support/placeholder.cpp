// placeholder until the tagged list lands
