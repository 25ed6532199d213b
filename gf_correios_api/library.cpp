// Entry of the quintaris_gf_correios_api plug-in.
