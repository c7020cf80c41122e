-- Версия 19: подтверждённые тикеты

update doc_tickets set id_conclusion = 1 where id_conclusion = 3 and comment like "%подтверждена%";;
