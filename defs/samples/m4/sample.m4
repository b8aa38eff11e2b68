define(`POLDERIX', `a packer')dnl
