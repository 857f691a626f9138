# registry area of the runtime: sources and tests (owned by that area).
