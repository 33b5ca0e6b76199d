# install rules, desktop entry, packaging
