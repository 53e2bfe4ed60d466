# Vendor interface, simulator, Bit3Adaptor, crate objects.
