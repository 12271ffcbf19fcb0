# bash completion for bigmul-parallel: its options (parallel/options.cpp),
# and for their values the files of --slf, the folders of --tmpdir, the
# commands of --bigmul and the known hosts of -S. Installed as
# share/bash-completion/completions/bigmul-parallel, where bash-completion
# loads it on the first Tab after the command; it needs nothing of
# bash-completion's own and can be sourced by hand too.

_bigmul_parallel() {
    local cur=${COMP_WORDS[COMP_CWORD]} option=""
    COMPREPLY=()
    # The option whose value this word is: the word before, or, for
    # --option=value, the part before the '=' (bash splits the word there
    # when COMP_WORDBREAKS holds '=', as it does by default).
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    elif [[ $cur == = ]] && ((COMP_CWORD >= 1)); then
        option=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif ((COMP_CWORD >= 1)); then
        option=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    case $option in
        --slf | --sshloginfile)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        --tmpdir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0
            ;;
        --bigmul)
            compopt -o filenames 2>/dev/null
            if [[ $cur == */* ]]; then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
            fi
            return 0
            ;;
        -S | --sshlogin)
            mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
            return 0
            ;;
        -j | --jobs | --block)
            # A number or a size: nothing to offer.
            return 0
            ;;
    esac
    # bigmul-parallel takes options only: every word is one.
    mapfile -t COMPREPLY < <(compgen -W '-j --jobs -S --sshlogin --slf --sshloginfile --block
        --bigmul --tmpdir --bar --resume -h --help -V --version' -- "$cur")
}
complete -F _bigmul_parallel bigmul-parallel
