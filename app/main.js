// Entry of the page bundle.
