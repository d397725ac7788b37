# What the top level holds when a session begins, before its script runs:
# Object's constants, its own methods and its ancestors, and the
# top-level object's singleton methods and ancestors.
-> {
  main = TOPLEVEL_BINDING.receiver
  {
    constants: Object.constants,
    methods: Object.private_instance_methods(false) + Object.public_instance_methods(false) +
             Object.protected_instance_methods(false),
    ancestors: Object.ancestors,
    main_methods: main.singleton_methods(false),
    main_ancestors: main.singleton_class.ancestors,
  }
}
